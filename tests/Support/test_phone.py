#!/usr/bin/env python3
"""A stand-in for the phone side of the pairing, for tests.

It speaks the phone link with its own cryptography (python3-cryptography), not
the program's, so a test that pairs it with the program checks both ends
against each other rather than one implementation against itself.

Run as a process, it reads one JSON command per line on standard input and
answers each with one JSON line on standard output. Byte values travel as
standard Base64. Commands ("op"):

  scan     {"qr": TEXT, "name": NAME or null}      -> {"hello": FRAME, "relayHost", "pairID", "claimToken"}
           Reads the pairing QR text, makes a key pair, derives the pair keys
           and answers with the hello handshake frame to send.
  receive  {"frame": FRAME}                         -> {"kind": "ack", "verified": BOOL}
                                                     | {"kind": "message", "channel": N, "counter": N, "text": TEXT}
                                                     | {"kind": "refused", "reason": TEXT}
           A frame from the desktop: the ack while pairing, else a sealed
           frame on the desktop's socket or push channel (replays refused).
  seal     {"text": TEXT, "counter": N or absent}   -> {"frame": FRAME}
           Seals TEXT on the phone's channel with its next counter (or N).
  keys     {}                                       -> {"raw": BYTES, "phonePublic": BYTES}
  adopt    {"raw": BYTES, "pairID": TEXT}            -> {}
           Takes a pairing made elsewhere (its 128 key bytes and pair id) as
           confirmed, with no counter seen yet.

`python3 test_phone.py vector` prints the fixed pairing vector that the
program's own tests compare against.
"""

import base64
import json
import struct
import sys
import urllib.parse

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

INFO = b"pomarel-v1"
MAC_LABEL = b"mac"
PHONE_LABEL = b"phone"
MAC_TO_PHONE, PHONE_TO_MAC, PUSH, HANDSHAKE = 0, 1, 2, 3


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def public_bytes(private):
    return private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def derive(own_private, peer_public, secret, pair_id, mac_public, phone_public):
    shared = own_private.exchange(X25519PublicKey.from_public_bytes(peer_public))
    info = INFO + pair_id.encode() + mac_public + phone_public
    return HKDF(algorithm=hashes.SHA256(), length=128, salt=secret, info=info).derive(shared)


def tag(raw_keys, label):
    mac = hmac.HMAC(raw_keys[96:128], hashes.SHA256())
    mac.update(label)
    return mac.finalize()


def header(channel, counter):
    return bytes([1, channel]) + struct.pack(">Q", counter)


def nonce(channel, counter):
    return bytes([0, 0, 0, channel]) + struct.pack(">Q", counter)


def channel_key(raw_keys, channel):
    return raw_keys[32 * channel:32 * channel + 32]


def seal(raw_keys, pair_id, channel, counter, plaintext):
    head = header(channel, counter)
    box = ChaCha20Poly1305(channel_key(raw_keys, channel))
    return head + box.encrypt(nonce(channel, counter), plaintext, pair_id.encode() + head)


def parse_qr(text):
    parts = urllib.parse.urlsplit(text)
    if parts.scheme != "pomarel-pair" or parts.path != "v1" or parts.netloc:
        raise ValueError("not a pairing QR text")
    items = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True)
    if [key for key, _ in items] != ["r", "p", "c", "k", "s"]:
        raise ValueError("the QR items are not r, p, c, k, s in order")
    return dict(items)


class Phone:
    def __init__(self, private=None):
        self.private = private or X25519PrivateKey.generate()
        self.raw = None
        self.pair_id = None
        self.paired = False
        self.next_counter = 1
        self.last_seen = {}

    def scan(self, qr, name):
        offer = parse_qr(qr)
        mac_public, secret = unb64url(offer["k"]), unb64url(offer["s"])
        self.pair_id = offer["p"]
        phone_public = public_bytes(self.private)
        self.raw = derive(self.private, mac_public, secret, self.pair_id, mac_public, phone_public)
        hello = {"type": "hello", "phonePub": b64url(phone_public), "tag": b64url(tag(self.raw, PHONE_LABEL))}
        if name is not None:
            hello["name"] = name
        frame = header(HANDSHAKE, 0) + json.dumps(hello).encode()
        return {"hello": frame, "relayHost": offer["r"], "pairID": offer["p"], "claimToken": offer["c"]}

    def receive(self, frame):
        if len(frame) < 10 or frame[0] != 1 or frame[1] > 3:
            return {"kind": "refused", "reason": "malformed"}
        channel, counter = frame[1], struct.unpack(">Q", frame[2:10])[0]
        if channel == HANDSHAKE:
            ack = json.loads(frame[10:])
            verified = ack.get("type") == "ack" and unb64url(ack["tag"]) == tag(self.raw, MAC_LABEL)
            self.paired = self.paired or verified
            return {"kind": "ack", "verified": verified}
        if channel not in (MAC_TO_PHONE, PUSH) or not self.paired:
            return {"kind": "refused", "reason": "unexpected channel"}
        if counter <= self.last_seen.get(channel, 0):
            return {"kind": "refused", "reason": "replayed"}
        box = ChaCha20Poly1305(channel_key(self.raw, channel))
        try:
            plaintext = box.decrypt(nonce(channel, counter), frame[10:], self.pair_id.encode() + frame[:10])
        except Exception:
            return {"kind": "refused", "reason": "authentication failed"}
        self.last_seen[channel] = counter
        return {"kind": "message", "channel": channel, "counter": counter, "text": plaintext.decode()}

    def seal(self, text, counter=None):
        if counter is None:
            counter = self.next_counter
        self.next_counter = max(self.next_counter, counter + 1)
        return {"frame": seal(self.raw, self.pair_id, PHONE_TO_MAC, counter, text.encode())}


def encode_bytes(value):
    if isinstance(value, bytes):
        return base64.b64encode(value).decode()
    if isinstance(value, dict):
        return {key: encode_bytes(item) for key, item in value.items()}
    return value


def serve():
    phone = Phone()
    for line in sys.stdin:
        if not line.strip():
            continue
        command = json.loads(line)
        op = command.get("op")
        try:
            if op == "scan":
                answer = phone.scan(command["qr"], command.get("name"))
            elif op == "receive":
                answer = phone.receive(base64.b64decode(command["frame"]))
            elif op == "seal":
                answer = phone.seal(command["text"], command.get("counter"))
            elif op == "adopt":
                phone.raw = base64.b64decode(command["raw"])
                phone.pair_id = command["pairID"]
                phone.paired = True
                phone.last_seen = {}
                answer = {}
            elif op == "keys":
                answer = {"raw": phone.raw or b"", "phonePublic": public_bytes(phone.private)}
            else:
                answer = {"error": "unknown op %r" % op}
        except Exception as error:  # the test reads the reason
            answer = {"error": "%s: %s" % (type(error).__name__, error)}
        sys.stdout.write(json.dumps(encode_bytes(answer)) + "\n")
        sys.stdout.flush()


def vector():
    mac_private = X25519PrivateKey.from_private_bytes(bytes(range(1, 33)))
    phone_private = X25519PrivateKey.from_private_bytes(bytes(range(33, 65)))
    secret = bytes(range(65, 97))
    pair_id = "pair_7Xq-Z"
    mac_public, phone_public = public_bytes(mac_private), public_bytes(phone_private)
    raw = derive(phone_private, mac_public, secret, pair_id, mac_public, phone_public)
    assert raw == derive(mac_private, phone_public, secret, pair_id, mac_public, phone_public)
    frames = [
        {"channel": MAC_TO_PHONE, "counter": 1, "plaintext": '{"ts":1.5,"type":"getSnapshot"}'},
        {"channel": PHONE_TO_MAC, "counter": 2, "plaintext": '{"id":"p","requestId":"r","ts":2.0,"type":"stop"}'},
        {"channel": PUSH, "counter": 0x0102030405060708, "plaintext": ""},
    ]
    for frame in frames:
        frame["frame"] = seal(raw, pair_id, frame["channel"], frame["counter"], frame["plaintext"].encode()).hex()
    print(json.dumps({
        "macPrivate": bytes(range(1, 33)).hex(),
        "phonePrivate": bytes(range(33, 65)).hex(),
        "pairingSecret": secret.hex(),
        "pairID": pair_id,
        "macPublic": mac_public.hex(),
        "phonePublic": phone_public.hex(),
        "rawKeys": raw.hex(),
        "macTag": tag(raw, MAC_LABEL).hex(),
        "phoneTag": tag(raw, PHONE_LABEL).hex(),
        "frames": frames,
    }, indent=2))


if __name__ == "__main__":
    if sys.argv[1:] == ["vector"]:
        vector()
    else:
        serve()
