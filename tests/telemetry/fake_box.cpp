// A stand-in for the message box program of the notifier test: writes its
// arguments, one per line, to $FAKE_BOX_LOG and exits with $FAKE_BOX_EXIT.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("FAKE_BOX_LOG")) {
    std::ofstream out(log, std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  const char* code = std::getenv("FAKE_BOX_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
