/*
 * Hands argc and argv to Ko40Ctl::run and exits with its result.
 */
#include "Ctl/Ko40Ctl.h"

int main (int argc, char** argv)
{
    return Ko40Ctl::run (argc, argv);
}
