/* Ends a headless scilab-cli test with a given status, through _exit: the verdict does not wait on
 * the host's shutdown, and a heap fault found there makes Scilab 6.1.1 hang in its crash handler
 * (which allocates) instead of ending. tests/models/scicos_demo_exit.sce runs that shutdown. */
#include <stdio.h>
#include <unistd.h>

__attribute__((visibility("default"))) void test_exit(int *code)
{
    fflush(NULL);
    _exit(*code);
}
