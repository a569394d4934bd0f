#!/usr/bin/python3
"""A phone of the sync space in the phone join flow, for the tests.

    test_phone.py HOST PORT CA_FILE PHONE_TOKEN JOIN_NUMBER SPACE_KEY_BASE64

Asks the hosted service's phone route which computer waits under the join number (its phone-join public key and
name), seals the space key to that key as a phone does (the NaCl box from a one-time key: the one-time public key,
the nonce, the tag, then the ciphertext) and approves. Prints one JSON line: the step it ended at, the HTTP status,
the computer's key and name, and the service's answer.
"""
import base64
import http.client
import json
import ssl
import sys

from nacl.public import Box, PrivateKey, PublicKey
from nacl.utils import random


def post(host, port, ca_file, path, body):
    context = ssl.create_default_context(cafile=ca_file)
    connection = http.client.HTTPSConnection(host, port, context=context, timeout=10)
    connection.request("POST", path, body=json.dumps(body), headers={"Content-Type": "application/json"})
    response = connection.getresponse()
    text = response.read()
    connection.close()
    return response.status, json.loads(text) if text else {}


def main():
    host, port, ca_file, token, number, space_key = sys.argv[1:7]
    status, asked = post(host, int(port), ca_file, "/m/join/ask", {"token": token, "code": number})
    if status != 200:
        print(json.dumps({"step": "ask", "status": status, "answer": asked}))
        return
    computer = PublicKey(base64.b64decode(asked["key"]))
    one_time = PrivateKey.generate()
    boxed = Box(one_time, computer).encrypt(base64.b64decode(space_key), random(Box.NONCE_SIZE))
    sealed = bytes(one_time.public_key) + bytes(boxed)  # nonce, tag and ciphertext follow the one-time key
    status, approved = post(host, int(port), ca_file, "/m/join/approve",
                            {"token": token, "code": number, "sealed": base64.b64encode(sealed).decode()})
    print(json.dumps({"step": "approve", "status": status, "key": asked["key"], "name": asked["name"],
                      "answer": approved}))


if __name__ == "__main__":
    main()
