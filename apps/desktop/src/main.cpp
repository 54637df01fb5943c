#include "lib/launch_config.h"

int main() {
  // Command-line arguments are ignored: the whole configuration comes from the environment.
  const auto config = quillset_desktop::launch_config_from_env(quillset_desktop::EnvSnapshot::from_process());
  (void)config;
  return 0;
}
