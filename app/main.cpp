#include "app/program.h"

int main(int, char *argv[])
{
    return quorvel::RunProgram(argv[0]);
}
