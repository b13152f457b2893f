// The program's entry: start-up does everything and never returns.
#include "app/startup.hpp"

int main() { b2::app::run(); }
