/*
 * Hands argv[0] to RunProgram and returns its exit status.
 */
#include "app/program.h"

int main(int, char *argv[])
{
    return quorvel::app::RunProgram(argv[0]);
}
