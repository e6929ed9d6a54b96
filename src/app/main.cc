/*
 * Hands argc and argv to the shell, then runs the application.
 */
#include "app/run.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  qb::shell::set_process_arguments(argc, argv);
  qb::app::app_main();
}
