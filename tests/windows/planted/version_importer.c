/* A program that imports version.dll, as the host once did: the planting
   test's proof that a module planted beside a program does run when the
   program imports its name. */
#include <windows.h>

int main(int argc, char** argv) {
    DWORD handle = 0;
    /* Never called; the import is what counts. */
    if (argc > 100) return (int)GetFileVersionInfoSizeA(argv[0], &handle);
    return 0;
}
