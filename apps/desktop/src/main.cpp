#include "lib/app.h"

int main() { return quillset_desktop::run_desktop_app(); }
