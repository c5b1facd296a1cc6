// Compiles the precompiled header once for every layer.
