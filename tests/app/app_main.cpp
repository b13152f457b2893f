// The program's start-up as the launcher runs it, for the process tests.
#include "app/startup.hpp"

int main() { b2::app::run(); }
