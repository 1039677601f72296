#include "app/entry.h"

int main(int argc, char** argv) { return clarn::real_main(argc, argv); }
