# A test script that imports a module the set-up does not install.
import nacl.public
