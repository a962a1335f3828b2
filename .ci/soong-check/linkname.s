// Empty: it lets main.go declare a function without a body, one that
// go:linkname binds to the genrule package's own (see main.go).
