#ifndef MNCPTYPES_H
#define MNCPTYPES_H

// Registers the native classes as QML types in module MNCP 1.0. Shared by the
// application's start-up and the QML test runner, so both see the same types.
void registerMncpTypes();

#endif // MNCPTYPES_H
