#!/usr/bin/env python3
"""A window in the screen's top-left corner that shows the steady clock (CLOCK_MONOTONIC, the
recorder's clock) as a row of black and white blocks, redrawn every few milliseconds; a picture
of the screen then says exactly when the screen showed it.

    python3 clock_client.py [--flash-every SECS]

With --flash-every, a larger block beside the row is white for 0.1 s from each multiple of SECS
on the steady clock (a sound can be played at the same instants). Tk draws the canvas into a
pixmap and copies it in one request, so a grab never sees half a redraw."""

import argparse
import time
import tkinter

BITS = 24  # milliseconds, modulo 2**24 (4.6 hours)
BLOCK = 40
FLASH_SECS = 0.1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--flash-every", type=float, default=0)
    args = parser.parse_args()
    root = tkinter.Tk()
    root.overrideredirect(True)
    width = BLOCK * (BITS + 2) + BLOCK * 2
    root.geometry(f"{width}x{BLOCK * 2}+0+0")
    canvas = tkinter.Canvas(root, width=width, height=BLOCK * 2, highlightthickness=0, background="#808080")
    canvas.pack()
    blocks = [canvas.create_rectangle(i * BLOCK, 0, (i + 1) * BLOCK, BLOCK, width=0) for i in range(BITS)]
    flash = canvas.create_rectangle((BITS + 2) * BLOCK, 0, (BITS + 4) * BLOCK, BLOCK * 2, width=0, fill="black")

    def tick():
        now = time.monotonic()
        ms = int(now * 1000) % (1 << BITS)
        for i, block in enumerate(blocks):
            canvas.itemconfigure(block, fill="white" if ms >> (BITS - 1 - i) & 1 else "black")
        if args.flash_every:
            lit = now % args.flash_every < FLASH_SECS
            canvas.itemconfigure(flash, fill="white" if lit else "black")
        root.after(3, tick)

    tick()
    root.mainloop()


if __name__ == "__main__":
    main()
