#!/usr/bin/python3
"""A test phone: seals items to a space's inbox key as a phone does and uploads them to the server's phone route.

It reads the pairing link a computer made (`phone_add`): "<base>/m/#t=<token>.<inbox public key>&k=<space key>".
Each item is a NaCl box (Debian's python3-nacl) from a fresh one-time key to the inbox key, laid out as the
sender's public key, the nonce, the Poly1305 tag and the ciphertext; its plaintext is a 4-byte big-endian head
length, the head as JSON ({"text", "sent_at", "images": [{"mime", "size", "name"}]}) and the files' bytes.

Prints one JSON line per upload: {"status": <HTTP status>, "body": <the answer's JSON>}.
"""
import argparse
import base64
import http.client
import json
import ssl
import struct
import sys
import urllib.parse

import nacl.public
import nacl.utils


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def parse_link(link):
    base, fragment = link.split("/m/#", 1)
    fields = urllib.parse.parse_qs(fragment)
    token, inbox_public = fields["t"][0].split(".", 1)
    return base, token, unb64url(inbox_public)


def plaintext(text, sent_at, files, head_override):
    images = [{"mime": mime, "size": len(data), "name": name} for mime, name, data in files]
    head = head_override if head_override is not None else json.dumps(
        {"text": text, "sent_at": sent_at, "images": images}, ensure_ascii=False)
    head_bytes = head.encode("utf-8")
    return struct.pack(">I", len(head_bytes)) + head_bytes + b"".join(data for _, _, data in files)


def seal(inbox_public, message):
    one_time = nacl.public.PrivateKey.generate()
    box = nacl.public.Box(one_time, nacl.public.PublicKey(inbox_public))
    nonce = nacl.utils.random(nacl.public.Box.NONCE_SIZE)
    # PyNaCl's ciphertext is the tag followed by the encrypted bytes, the order the item keeps.
    return bytes(one_time.public_key) + nonce + box.encrypt(message, nonce).ciphertext


def upload(base, token, ca, body):
    address = urllib.parse.urlsplit(base)
    context = ssl.create_default_context(cafile=ca)
    connection = http.client.HTTPSConnection(address.hostname, address.port or 443, context=context, timeout=60)
    connection.request("POST", "/m/inbox", body=body,
                       headers={"Authorization": "Bearer " + token, "Content-Type": "application/octet-stream"})
    answer = connection.getresponse()
    status, text = answer.status, answer.read().decode("utf-8", "replace")
    connection.close()
    try:
        return status, json.loads(text)
    except ValueError:
        return status, text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--link", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--text", default="")
    parser.add_argument("--sent-at", default=None)
    parser.add_argument("--file", action="append", default=[], help="mime:name:path")
    parser.add_argument("--head", default=None, help="the head's JSON text as given")
    parser.add_argument("--damage", action="store_true", help="flip one byte of the ciphertext")
    parser.add_argument("--token", default=None, help="upload with this token instead of the link's")
    parser.add_argument("--count", type=int, default=1, help="items to upload, each sealed anew")
    parser.add_argument("--raw-size", type=int, default=None, help="upload this many zero bytes instead of an item")
    args = parser.parse_args()

    base, token, inbox_public = parse_link(args.link)
    files = []
    for given in args.file:
        mime, name, path = given.split(":", 2)
        with open(path, "rb") as f:
            files.append((mime, name, f.read()))
    message = plaintext(args.text, args.sent_at, files, args.head)
    for _ in range(args.count):
        sealed = bytearray(args.raw_size) if args.raw_size is not None else bytearray(seal(inbox_public, message))
        if args.damage:
            sealed[-1] ^= 0x01
        status, body = upload(base, args.token or token, args.ca, bytes(sealed))
        print(json.dumps({"status": status, "body": body}, ensure_ascii=False), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
