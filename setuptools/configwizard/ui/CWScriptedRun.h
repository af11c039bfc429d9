// A scripted session (TALVEX_UI_COMMANDS) drives the shown dialog: each command id clicks its control.
// On the wizard, the edits of the shown page first take their values from CFGWIZ_FIELDS
// ("1032=Admins;1025=//share/dat"); before Back, Next or Finish the page's picture is saved as
// cfgwizard-<n>-<template>.png under CFGWIZ_SNAPSHOT_DIR, and a click that starts the update waits for its
// end (after a failure it cancels the wizard).
#pragma once

namespace configwizard {

void RunScriptedCommand(int id);

} // namespace configwizard
