#!/usr/bin/python3
# Reference timing for the halving benchmark: Pillow's bicubic resize of a 2048 x 2048 RGBA
# image to 1024 x 1024, reported as source megapixels per second (process CPU time and wall).
import random
import time

from PIL import Image

random.seed(7)
img = Image.frombytes("RGBA", (2048, 2048), bytes(random.getrandbits(8) for _ in range(2048 * 2048 * 4)))
img.resize((1024, 1024), Image.BICUBIC)
runs = 20
c0, w0 = time.process_time(), time.perf_counter()
for _ in range(runs):
    img.resize((1024, 1024), Image.BICUBIC)
c1, w1 = time.process_time(), time.perf_counter()
mpx = 2048 * 2048 * runs / 1e6
print(f"Pillow bicubic 2048->1024: {(c1 - c0) / runs * 1e3:.1f} ms CPU, {(w1 - w0) / runs * 1e3:.1f} ms wall, "
      f"{mpx / (c1 - c0):.0f} Mpx/s CPU")
