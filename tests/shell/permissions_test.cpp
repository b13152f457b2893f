/*
 * Pins down what the program's pages may do, by reading PAGE_PERMISSIONS directly and by asking
 * check_permission. A question consists of the table, an operation written as "group|action", and
 * a Caller holding a window label and whether the page is the program's own. The answer converts
 * to true when granted and carries an error text when refused.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/app_config.hpp"
#include "shell/permissions.hpp"

namespace {

using b2::config::PAGE_PERMISSIONS;
using b2::shell::Caller;
using b2::shell::check_permission;

const Caller kMain{"main", true};

TEST(Permissions, TheGrantedSetHas120OperationsAllForMain) {
  std::set<std::string_view> ops;
  std::size_t twice = 0;
  for (const auto& p : PAGE_PERMISSIONS) {
    ops.insert(p.operation);
    // Counts operations whose single entry carries two grants, which the last test relates to
    // ordinary ones.
    if (p.grants.size() == 2) ++twice;
    for (const auto& g : p.grants) {
      EXPECT_EQ(g.window, "main");
      EXPECT_TRUE(g.own_pages_only);
    }
  }
  // Distinct names and entries must both number 120; a repeated operation would make the set
  // smaller than the table.
  EXPECT_EQ(ops.size(), 120u);
  EXPECT_EQ(PAGE_PERMISSIONS.size(), 120u);
  EXPECT_EQ(twice, 5u);
}

TEST(Permissions, WhatThePagesUseIsGrantedToMain) {
  for (const char* op : {"event|listen",
                         "event|unlisten",
                         "window|minimize",
                         "window|close",
                         "window|show",
                         "window|start_dragging",
                         "window|internal_toggle_maximize",
                         "updater|check",
                         "updater|download_and_install",
                         "process|restart",
                         "notification|is_permission_granted",
                         "notification|request_permission",
                         "notification|show",
                         "log|log",
                         "shell|open",
                         "app|version",
                         "window|set_focus",
                         "dialog|message",
                         "dialog|open",
                         "dialog|save"}) {
    EXPECT_TRUE(check_permission(PAGE_PERMISSIONS, op, kMain)) << op;
  }
}

TEST(Permissions, ChangingTheWindowAndRunningProgramsAreRefused) {
  // Names near the granted ones are included on purpose: dialog|message is granted but dialog|ask
  // is not. The last name stands for an operation unknown to the table, which must be refused too.
  for (const char* op : {"window|set_title", "window|set_size", "window|maximize", "window|hide", "window|set_position",
                         "window|set_decorations", "shell|execute", "shell|spawn", "shell|kill", "shell|stdin_write",
                         "dialog|ask", "dialog|confirm", "no|such_thing"}) {
    auto r = check_permission(PAGE_PERMISSIONS, op, kMain);
    ASSERT_FALSE(r) << op;
    // The error has to name the operation, so a refused call can be traced.
    EXPECT_NE(r.error().find(op), std::string::npos) << r.error();
  }
}

TEST(Permissions, OtherWindowsAndForeignPagesGetNothing) {
  for (const char* op :
       {"window|show", "updater|check", "updater|download_and_install", "event|listen", "process|restart"}) {
    // Each of the three callers differs from kMain in one point: another label, the same label in
    // other case, and a foreign page in the right window. Label and origin must therefore both
    // match, and labels are case-sensitive.
    EXPECT_FALSE(check_permission(PAGE_PERMISSIONS, op, Caller{"splashscreen", true})) << op;
    EXPECT_FALSE(check_permission(PAGE_PERMISSIONS, op, Caller{"Main", true})) << op;
    EXPECT_FALSE(check_permission(PAGE_PERMISSIONS, op, Caller{"main", false})) << op;
  }
}

TEST(Permissions, ATwiceGrantedOperationBehavesLikeAnOnceGrantedOne) {
  // The pairs are compared with each other. Since process|restart is granted to main above,
  // process|exit must be too; for window x both must be refused.
  EXPECT_EQ(check_permission(PAGE_PERMISSIONS, "process|restart", kMain).has_value(),
            check_permission(PAGE_PERMISSIONS, "process|exit", kMain).has_value());
  EXPECT_EQ(check_permission(PAGE_PERMISSIONS, "process|restart", Caller{"x", true}).has_value(),
            check_permission(PAGE_PERMISSIONS, "process|exit", Caller{"x", true}).has_value());
}

}  // namespace
