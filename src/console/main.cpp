#include "actions.h"
#include "cmdline.h"

int main(int argc, char **argv) {
    isp::ChipActions actions;
    return isp::runProgram(argc, argv, actions);
}
