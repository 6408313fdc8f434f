/* Ends a headless scilab-cli test with a given status. Scilab's own exit() can double-free its
 * block libraries during shutdown and hang, so tests flush and leave through _exit instead. */
#include <stdio.h>
#include <unistd.h>

__attribute__((visibility("default"))) void test_exit(int *code)
{
    fflush(NULL);
    _exit(*code);
}
