// block_copy.cpp - the floor of a conversion: a program that only reads and
// writes 8192-byte blocks, the same system calls as metmod's transport.
//   block_copy IN OUT
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (in < 0 || out < 0) return 1;
  static char block[8192];
  for (ssize_t n; (n = ::read(in, block, sizeof block)) > 0;)
    if (::write(out, block, static_cast<std::size_t>(n)) != n) return 1;
  return ::close(out) == 0 ? 0 : 1;
}
