#pragma once
// Fontconfig's configuration, loaded before Qt starts. Fontconfig's own
// start (FcInit, which Qt calls for the window's first text) also reads
// every configuration file that is only available, not enabled (the
// conf.avail folder), to describe it to fc-conflist. That reading is a
// sixth of all the work the program does before its window first
// appears, and it changes no font choice and no rendering setting.
// Loading the same configuration here as fontconfig's own start does,
// without that reading, and making it fontconfig's current one leaves
// Qt's FcInit nothing to do.

// Loads the configuration file (FONTCONFIG_FILE, or fonts.conf with what
// it includes) and the font lists, and makes them fontconfig's current
// configuration. Call it once, before the QApplication. False, with
// nothing changed, where fontconfig's own start would do more: when no
// configuration file loads (it falls back to a built-in one) or the
// configuration names no cache folder (it adds its own); fontconfig then
// starts its own way when first asked.
bool load_font_configuration();
