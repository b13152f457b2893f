// Plays one launcher process for the single-instance tests:
//   single_instance_probe FOLDER [ARGS...]
// Prints its role; as the first process it then prints every hand-over as
// "got CWD|ARGS" and ends after two of them (or after ten seconds).
#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  b2::shell::SingleInstanceSettings s;
  s.identifier = "com.brimholt2.launcher.test";
  s.folder = argv[1];
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int seen = 0;
  auto role = b2::shell::claim_single_instance(s, b2::shell::current_hand_over(), [&](const b2::shell::HandOver& h) {
    std::printf("got %s\n", b2::shell::encode_hand_over(h).c_str());
    std::fflush(stdout);
    if (++seen == 2) g_main_loop_quit(loop);
  });
  if (!role) {
    std::printf("error %s\n", role.error().c_str());
    return 3;
  }
  if (*role == b2::shell::InstanceRole::handed_over) {
    std::printf("handed-over\n");
    return 0;
  }
  std::printf(*role == b2::shell::InstanceRole::first ? "first\n" : "alone\n");
  std::fflush(stdout);
  g_timeout_add_seconds(
      10,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
