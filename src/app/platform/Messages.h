// Window messages for the controls that need them.
//
// Qt has no erase-background message: a widget either fills its background before its paint
// event or it does not. The preview area needs to skip one fill on request, so its scroll box
// turns every background fill into a message that goes through a replaceable window procedure,
// where a hook can swallow it.
#pragma once

#include <cstdint>
#include <functional>

namespace morvik::platform {

// The erase-background message. A scroll box sends it to itself at the start of every paint of
// its viewport; the default procedure fills the painted region with the background colour.
constexpr std::uint32_t WM_ERASEBKGND = 0x0014;

struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;  // WM_ERASEBKGND: the TEraseContext of the paint, or 0
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// A window procedure: an event-method value, replaceable at run time (subclassing). A hook saves
// the value it replaces and passes on what it does not handle.
using TWndMethod = std::function<void(TMessage&)>;

}  // namespace morvik::platform
