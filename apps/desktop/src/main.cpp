/*
 * The program's entry point hands the result of run_desktop_app straight to end_process.
 */
#include "lib/app.h"

int main() { quillset_desktop::end_process(quillset_desktop::run_desktop_app()); }
