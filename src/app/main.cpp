// Process entry of the launcher.
#include "app/run.hpp"

int main() { return pq::app::run(); }
