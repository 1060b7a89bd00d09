// The far end of the child-process tests: prints each argument after the
// first as "arg VALUE", writes "stderr" to its standard error, answers each
// line of its input with "got LINE", and at the end of its input exits
// with the status its first argument names.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) std::cout << "arg " << argv[i] << "\n";
  std::cout.flush();
  std::cerr << "stderr\n";
  std::string line;
  while (std::getline(std::cin, line)) std::cout << "got " << line << std::endl;
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
