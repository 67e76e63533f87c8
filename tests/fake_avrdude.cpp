// A stand-in for avrdude.exe in corvalen-cli's firmware tests: it writes
// the arguments it was given, one a line, to avrdude-args.txt beside itself,
// and exits with the code that FAKE_AVRDUDE_EXIT names (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path = self;
  path = path.substr(0, path.find_last_of('\\') + 1) + "avrdude-args.txt";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
  }
  const char* code = std::getenv("FAKE_AVRDUDE_EXIT");
  return code ? std::atoi(code) : 0;
}
