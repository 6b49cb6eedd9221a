// Native function modules: LPC functions whose bodies are driver routines.
#ifndef INTERFACE_H
#define INTERFACE_H

// Registers the built-in native modules.
void init_cfuns();

#endif
