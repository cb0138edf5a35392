// One batch of a program folder's row in a process of its own, so that a test can kill it at
// the moment it chooses and look at what the row kept.
//
//   batch_host PROGRAM_FOLDER IdRps IdUsuario
#include "transmission/BatchRun.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "uso: batch_host PASTA_DO_PROGRAMA IdRps IdUsuario\n");
        return 2;
    }
    transmission::BatchOptions options;
    options.IdRps = std::atoi(argv[2]);
    options.IdUsuario = std::atoi(argv[3]);
    transmission::BatchRun run(argv[1], options);
    try {
        run.Prepare();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
    return run.Execute() ? 0 : 1;
}
