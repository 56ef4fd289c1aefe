// baseline_convert.cpp - the conversion written the plain way: getline,
// substr, ofstream, strtof. Only a yardstick for the benchmarks.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

// Asks for two names, writes the input's first line as a 35-column header, then up to 300000
// records as 35 columns plus fixed text; both numeric fields are parsed but their values never
// reach the output.
int main() {
  std::string in_name, out_name;
  std::cout << "Name of Input Met file: " << std::flush;
  std::getline(std::cin, in_name);
  std::cout << "\nName of Modified Met file: " << std::flush;
  std::getline(std::cin, out_name);
  std::ifstream in(in_name);
  std::ofstream out(out_name, std::ios::binary);
  std::string line;
  // Also taken when the input could not be opened.
  if (!std::getline(in, line)) return 12;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line.resize(35, ' ');
  out << line.substr(0, 35) << "\r\n";
  for (int n = 0; n < 300000 && std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Without this padding, substr(42, 7) would throw on a record shorter than 42 columns.
    line.resize(49, ' ');
    std::string prefix = line.substr(0, 35);
    std::string a = line.substr(35, 7), b = line.substr(42, 7);
    char* end;
    volatile float first = std::strtof(a.c_str(), &end);
    volatile float second = std::strtof(b.c_str(), &end);
    (void)first;
    (void)second;
    out << prefix << "   320.   320."
        << "\r\n";
  }
  std::cout << "\n";
  return 0;
}
