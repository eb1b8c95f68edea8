// The job holder as a program of its own. A job's holder starts for every run, and our two programs
// load far more than the holder needs before they could begin to hold.
#include "core/platform/job_holder_linux.h"

int main(int argc, char** argv) { zephrin::core::platform::detail::holder_main(argc, argv); }
