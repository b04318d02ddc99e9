#include <string>
#include <vector>

#include "run.h"
#include "shell/process_args.h"

int main(int argc, char** argv) {
    shell::set_process_arguments(std::vector<std::string>(argv + 1, argv + argc));
    run();
    return 0;
}
