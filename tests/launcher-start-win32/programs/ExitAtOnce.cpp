// A launcher release that fails at once: it ends with code 1 before anything else.
int main() {
    return 1;
}
