// Which thread events the "EVT" command may post: the ids a front end
// legitimately sends (the window's and the control channel's own requests,
// and the few ids that only exist for "EVT").  Never the exit chain, the
// request hand-over itself, or the records only the hub layer produces.
#pragma once

class EvtEventFilter {
public:
    static bool isAllowed(int eventId);
};
