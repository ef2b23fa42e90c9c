// The node program: one run serves one call and ends with an exit code for
// the node's batch file.
#include "core/startup.h"

int main(int argc, char** argv) { return varn::runNode(argc, argv); }
