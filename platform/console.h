// The local console: the controlling terminal, rendered as a PC text console.
//
// Output is buffered and written in one go by console_flush (at exit, and before any
// pause). Colour changes only the foreground. Every byte of text is shown as the glyph
// the PC showed for it (code page 437), so no byte from a host file can act as a
// terminal control. Without a controlling terminal the output is dropped.
#pragma once

void console_clear();                    // home the cursor and erase the display
void console_goto(int column, int row);  // counted from 1; ignored outside the window
void console_colour(int pc_colour);      // low four bits the colour, bit 7 blinking
void console_text(const char* text, int length);

// The library's error report: text at the cursor, a line feed moving one line down in the
// same column. Goes to standard error when the process has no terminal. Flushed at once.
void console_report(const char* text, int length);

void console_flush();
