// Sources of DiagWrapper join this library from wrapper/.
