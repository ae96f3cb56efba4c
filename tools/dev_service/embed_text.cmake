# Writes the text of INPUT into OUTPUT as the C++ character array NAME of namespace devservice.
file(READ "${INPUT}" text)
file(WRITE "${OUTPUT}" "// Made from ${INPUT} by embed_text.cmake.\nnamespace devservice {\nextern const char ${NAME}[];\nconst char ${NAME}[] = R\"embedded(${text})embedded\";\n}  // namespace devservice\n")
