#!/usr/bin/env python3
"""Writes a whisper.cpp model with random weights in ggml's file format: one encoder and one decoder
layer of width 64, the multilingual vocabulary's size with a thousand ASCII words (the tool names the rest itself),
matrices in 16-bit floats (the tool's convolutions take no others), the rest in 32-bit. It recognises nothing, but whisper-cli loads and runs it in a second or two.

usage: write_random_whisper_model.py OUT
"""
import random
import struct
import sys
from array import array

N_VOCAB = 51865  # multilingual
N_AUDIO_CTX = 1500  # 30 s windows, fixed by the tool's input
N_STATE = 64
N_HEAD = 2
N_LAYER = 1
N_TEXT_CTX = 448
N_MELS = 80
N_FFT = 201
F32 = 0
F16 = 1

rng = random.Random(20270104)
# One random block tiled over every tensor: random enough, and quick to write.
VALUES = [rng.uniform(-0.05, 0.05) for _ in range(4099)]
BLOCKS = {F32: array("f", VALUES).tobytes(), F16: struct.pack(f"<{len(VALUES)}e", *VALUES)}


def random_bytes(count, ttype=F32):
    block = BLOCKS[ttype]
    size = count * (4 if ttype == F32 else 2)
    whole, rest = divmod(size, len(block))
    return block * whole + block[:rest]


def tensors():
    s, c, m, t, v = N_STATE, N_AUDIO_CTX, N_MELS, N_TEXT_CTX, N_VOCAB
    block = [("mlp_ln.weight", (s,)), ("mlp_ln.bias", (s,)), ("mlp.0.weight", (s, 4 * s)), ("mlp.0.bias", (4 * s,)),
             ("mlp.2.weight", (4 * s, s)), ("mlp.2.bias", (s,)), ("attn_ln.weight", (s,)), ("attn_ln.bias", (s,)),
             ("attn.query.weight", (s, s)), ("attn.query.bias", (s,)), ("attn.key.weight", (s, s)),
             ("attn.value.weight", (s, s)), ("attn.value.bias", (s,)), ("attn.out.weight", (s, s)), ("attn.out.bias", (s,))]
    cross = [("cross_attn_ln.weight", (s,)), ("cross_attn_ln.bias", (s,)), ("cross_attn.query.weight", (s, s)),
             ("cross_attn.query.bias", (s,)), ("cross_attn.key.weight", (s, s)), ("cross_attn.value.weight", (s, s)),
             ("cross_attn.value.bias", (s,)), ("cross_attn.out.weight", (s, s)), ("cross_attn.out.bias", (s,))]
    yield "encoder.positional_embedding", (s, c)
    yield "encoder.conv1.weight", (3, m, s)
    yield "encoder.conv1.bias", (1, s)
    yield "encoder.conv2.weight", (3, s, s)
    yield "encoder.conv2.bias", (1, s)
    yield "encoder.ln_post.weight", (s,)
    yield "encoder.ln_post.bias", (s,)
    for i in range(N_LAYER):
        for name, shape in block:
            yield f"encoder.blocks.{i}.{name}", shape
    yield "decoder.positional_embedding", (s, t)
    yield "decoder.token_embedding.weight", (s, v)
    yield "decoder.ln.weight", (s,)
    yield "decoder.ln.bias", (s,)
    for i in range(N_LAYER):
        for name, shape in block + cross:
            yield f"decoder.blocks.{i}.{name}", shape


def main():
    with open(sys.argv[1], "wb") as out:
        out.write(struct.pack("<I", 0x67676D6C))  # "ggml"
        out.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, N_STATE, N_HEAD, N_LAYER, N_TEXT_CTX, N_STATE, N_HEAD,
                              N_LAYER, N_MELS, F16))
        out.write(struct.pack("<2i", N_MELS, N_FFT))
        out.write(array("f", (abs(x) for x in array("f", random_bytes(N_MELS * N_FFT)))).tobytes())
        # The tool looks up the word " "; every word is ASCII, so that any text it writes is UTF-8.
        words = [b" "] + [f" w{i}".encode() for i in range(1, 1000)]
        out.write(struct.pack("<i", len(words)))
        for word in words:
            out.write(struct.pack("<I", len(word)) + word)
        for name, shape in tensors():
            encoded = name.encode()
            ttype = F16 if name.endswith(".weight") and len(shape) >= 2 else F32
            out.write(struct.pack("<3i", len(shape), len(encoded), ttype))
            out.write(struct.pack(f"<{len(shape)}i", *shape))
            out.write(encoded)
            count = 1
            for n in shape:
                count *= n
            out.write(random_bytes(count, ttype))


if __name__ == "__main__":
    main()
