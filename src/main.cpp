// main.cpp - start the process, run the conversion.
#include "run/conversion.h"
#include "run/start.h"

int main(int argc, char** argv) {
  metmod::start_process(argc, argv);
  metmod::run_conversion();
}
