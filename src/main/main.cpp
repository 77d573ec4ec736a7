// The process entry: the command line is not read.
#include "startup.hpp"

int main(int, char**) { return tarnelle::guarded_main(&tarnelle::app_main); }
