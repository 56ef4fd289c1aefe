// resource_reader.cpp - what Windows reads of a program's resources, as
// Explorer's Properties and the loader do: prints the version strings of
// argv[1] (product, file version, description, copyright), one a line,
// then its manifest as it is stored.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

void print_string(const std::vector<char>& info, const char* name) {
  char query[128];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
  char* value = nullptr;
  UINT length = 0;
  if (VerQueryValueA(info.data(), query, reinterpret_cast<void**>(&value), &length) && length > 0)
    std::printf("%s: %s\n", name, value);
  else
    std::printf("%s: (none)\n", name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    std::printf("no version information\n");
  } else {
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, info.data())) return 3;
    for (const char* name : {"ProductName", "ProductVersion", "FileVersion", "FileDescription",
                             "LegalCopyright", "OriginalFilename"})
      print_string(info, name);
  }
  const HMODULE program = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (program == nullptr) return 4;
  const HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  if (found == nullptr) {
    std::printf("no manifest\n");
    return 0;
  }
  const HGLOBAL loaded = LoadResource(program, found);
  const DWORD length = SizeofResource(program, found);
  std::fwrite(LockResource(loaded), 1, length, stdout);
  return 0;
}
