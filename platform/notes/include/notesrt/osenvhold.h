// A caller that reads many notes.ini variables at once: between the hold and its release, this
// thread's reads give the file as the first of them found it (and this thread's own writes) without
// reading it again; other processes' writes show after the release.  Holds nest; each is released.
#pragma once

void OSEnvironmentHold(void);
void OSEnvironmentRelease(void);
