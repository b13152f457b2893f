// The program's entry: start-up does everything and never returns.
#include "lib/startup.hpp"

int main() { b2::app::run(); }
