#!/usr/bin/env python3
"""Turns an AAC-LC ADTS stream into HE-AAC (AAC with SBR) as broadcast and web encoders write it.

    add-sbr.py IN.aac OUT.aac

IN is stereo AAC-LC at 22050 Hz, as ffmpeg's encoder writes it with -flags +bitexact.

No encoder on the test machines writes HE-AAC (ffmpeg's own AAC encoder makes LC only), so
each frame of an LC stream at the core rate (half the rate it is to play at) gets the SBR
extension that HE-AAC carries: a fill element after the channel element, with an SBR header
and SBR data that ask for a flat high band of noise. Like a real HE-AAC ADTS stream, the headers
still say AAC-LC at the core rate (SBR is found in the frames), decoders play it at twice that
rate, and ffprobe reports the profile HE-AAC.
"""
import sys

ID_FIL, ID_END = 6, 7
EXT_SBR_DATA = 13
# The header below (start band 5, stop band 9, two noise bands per octave) gives three noise
# floor bands at 44.1 kHz.
NOISE_BANDS = 3
# The high band's level, in steps of 1.5 dB: about 12 dB below the tone of the core band, so that
# what plays above the core's band can be heard and measured.
LEVEL = 50


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        self.bits.extend((value >> (width - 1 - i)) & 1 for i in range(width))


def bits_of(data):
    return [(byte >> (7 - i)) & 1 for byte in data for i in range(8)]


def bytes_of(bits):
    bits = bits + [0] * (-len(bits) % 8)
    return bytes(sum(bit << (7 - i) for i, bit in enumerate(bits[at:at + 8])) for at in range(0, len(bits), 8))


def sbr_fill_element(payload_bytes):
    """A fill element holding an SBR extension of `payload_bytes` bytes (its type nibble included)."""
    out = Bits()
    out.put(ID_FIL, 3)
    if payload_bytes < 15:
        out.put(payload_bytes, 4)
    else:
        out.put(15, 4)
        out.put(payload_bytes - 14, 8)
    sbr = Bits()
    sbr.put(EXT_SBR_DATA, 4)
    sbr.put(1, 1)  # bs_header_flag: every frame carries the header, as broadcast streams do
    sbr.put(1, 1)  # bs_amp_res
    sbr.put(5, 4)  # bs_start_freq
    sbr.put(9, 4)  # bs_stop_freq
    sbr.put(0, 3)  # bs_xover_band
    sbr.put(0, 2)  # reserved
    sbr.put(0, 1)  # bs_header_extra_1: default frequency scale, alter scale and noise bands
    sbr.put(0, 1)  # bs_header_extra_2: default limiter and smoothing
    # The SBR data of a channel pair (stereo), coupled: one fixed envelope of the same level in
    # every band and across both channels, with a noise floor, no inverse filtering, no added
    # harmonics and no extended data. The 0 bits after the first band's level code "no
    # change" from band to band (the code 00 of the frequency-delta tables).
    sbr.put(0, 1)  # bs_data_extra
    sbr.put(1, 1)  # bs_coupling
    sbr.put(0, 2)  # bs_frame_class FIXFIX
    sbr.put(0, 2)  # one envelope
    sbr.put(0, 1)  # at the low frequency resolution
    sbr.put(0, 2)  # envelope and noise floor of the level coded across frequency
    sbr.put(0, 2)  # and of the balance
    sbr.put(0, 2 * NOISE_BANDS)  # no inverse filtering
    sbr.put(LEVEL, 7)  # the envelope's first band
    sbr.bits.extend([0] * (payload_bytes * 8 - len(sbr.bits)))
    out.bits.extend(sbr.bits)
    return out.bits


def main():
    source, target = sys.argv[1], sys.argv[2]
    # More than the SBR data needs; the rest are fill bits, which decoders skip.
    payload_bytes = 24
    data = open(source, "rb").read()
    out = bytearray()
    at = frames = 0
    while at + 7 <= len(data):
        header = data[at:at + 7]
        if header[0] != 0xFF or header[1] & 0xF0 != 0xF0:
            sys.exit(f"{source}: no ADTS frame at byte {at}")
        protection_absent = header[1] & 1
        length = (header[3] & 3) << 11 | header[4] << 3 | header[5] >> 5
        header_length = 7 if protection_absent else 9
        if not protection_absent:
            sys.exit(f"{source}: frames with a CRC are not handled")
        block = bits_of(data[at + header_length:at + length])
        # The raw data block ends with ID_END and zero bits up to the byte: the END element's
        # three set bits are the last set bits of the frame.
        last = max(i for i, bit in enumerate(block) if bit)
        end = last - 2
        if block[end:last + 1] != [1, 1, 1]:
            sys.exit(f"{source}: frame {frames} does not end with ID_END")
        bits = block[:end] + sbr_fill_element(payload_bytes) + [1, 1, 1]
        raw = bytes_of(bits)
        new_length = header_length + len(raw)
        new_header = bytearray(header)
        new_header[3] = (header[3] & 0xFC) | (new_length >> 11) & 3
        new_header[4] = (new_length >> 3) & 0xFF
        new_header[5] = (header[5] & 0x1F) | (new_length & 7) << 5
        out += new_header + raw
        at += length
        frames += 1
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
