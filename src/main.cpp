// main.cpp - start the process, run the conversion.
#include "run/conversion.h"
#include "run/prepare.h"

int main(int argc, char** argv) {
  metmod::prepare_run(argc, argv);
  metmod::run_conversion();
}
