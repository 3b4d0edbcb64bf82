// Process entry of the launcher.
#include "app/run.hpp"

int main(int argc, char** argv) { return pq::app::run(argc, argv); }
