// Compare-and-emit for the notifying properties of the device models. Pages
// bind to hundreds of these signals, so a reply that repeats what we already
// hold must not wake any binding.
#ifndef SETIFCHANGED_H
#define SETIFCHANGED_H

namespace mncp {

// Stores value in member and emits obj's parameterless notify signal, but
// only when the value differs. Returns whether it changed.
template <typename Obj, typename T, typename U>
bool setIfChanged(Obj* obj, T& member, const U& value, void (Obj::*notify)())
{
    if (member == value)
        return false;
    member = value;
    emit(obj->*notify)();
    return true;
}

// Stores value and emits the signal whatever the old value was: for the few
// properties whose pages must hear every report, repeated or not.
template <typename Obj, typename T, typename U>
void setAndNotify(Obj* obj, T& member, const U& value, void (Obj::*notify)())
{
    member = value;
    emit(obj->*notify)();
}

} // namespace mncp

#endif // SETIFCHANGED_H
