// The local console: the controlling terminal, rendered as a PC text console.
//
// The console is the PC's 80x25 screen, kept by this layer on a terminal of any size.
// Output is buffered and written in one go by console_flush (at exit, and before any
// pause). Colour changes only the foreground. A line feed moves the cursor one row down in
// the same column; every other byte of text is shown as the glyph the PC showed for it
// (code page 437), so no byte from a host file can act as a terminal control. Without a
// controlling terminal the output is dropped.
#pragma once

void console_clear();                    // home the cursor and erase the display
void console_goto(int column, int row);  // counted from 1; ignored outside 80x25
void console_colour(int pc_colour);      // low four bits the colour, bit 7 blinking
void console_text(const char* text, int length);

// The library's error report: text at the cursor, a line feed moving one line down in the
// same column. Goes to standard error when the process has no terminal. Flushed at once.
void console_report(const char* text, int length);

// Delivers what is buffered; the terminal's own colours are set again at its end.
void console_flush();

// For a screen that stays up and is painted again and again (zeblin --watch): the
// terminal's size is taken again after a resize, the cursor is hidden while the screen
// stands, and at the end the terminal is given back: the cursor below the screen and
// shown, the terminal's own colours, autowrap on.
bool console_present();  // whether there is a terminal to paint on
void console_take_size();
void console_hide_cursor();
void console_release();
