"""The other end of one Noise_IK_25519_ChaChaPoly_BLAKE2s handshake, played by an independent implementation
(Debian's python3-dissononce), for the link's interoperability test. It speaks hex lines on standard input and
output:

  initiator STATIC_SECRET SERVER_PUBLIC: prints message 1, reads message 2, prints its payload;
  responder STATIC_SECRET:               reads message 1, prints its payload and the client's static key,
                                         prints message 2;
then both read one transport message, print its plaintext, and print the sealed reply "echo:" + plaintext.
Exits 3 when dissononce is not installed.
"""
import sys

try:
    from dissononce.cipher.chachapoly import ChaChaPolyCipher
    from dissononce.dh.x25519.private import PrivateKey
    from dissononce.dh.x25519.public import PublicKey
    from dissononce.dh.x25519.x25519 import X25519DH
    from dissononce.hash.blake2s import Blake2sHash
    from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
    from dissononce.processing.impl.cipherstate import CipherState
    from dissononce.processing.impl.handshakestate import HandshakeState
    from dissononce.processing.impl.symmetricstate import SymmetricState
except ImportError:
    sys.exit(3)


def say(data):
    print(bytes(data).hex(), flush=True)


def hear():
    return bytes.fromhex(sys.stdin.readline().strip())


def main():
    role, static = sys.argv[1], bytes.fromhex(sys.argv[2])
    keypair = X25519DH().generate_keypair(PrivateKey(static))
    state = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), Blake2sHash()), X25519DH())
    if role == "initiator":
        state.initialize(IKHandshakePattern(), True, b"", s=keypair, rs=PublicKey(bytes.fromhex(sys.argv[3])))
        message = bytearray()
        state.write_message(b'{"from":"dissononce"}', message)
        say(message)
        payload = bytearray()
        ciphers = state.read_message(hear(), payload)
        say(payload)
        send, recv = ciphers[0], ciphers[1]
    else:
        state.initialize(IKHandshakePattern(), False, b"", s=keypair)
        payload = bytearray()
        state.read_message(hear(), payload)
        say(payload)
        say(state.rs.data)
        message = bytearray()
        ciphers = state.write_message(b'{"version":7}', message)
        say(message)
        send, recv = ciphers[1], ciphers[0]
    plaintext = recv.decrypt_with_ad(b"", hear())
    say(plaintext)
    say(send.encrypt_with_ad(b"", b"echo:" + plaintext))


main()
