// A program that only exists to carry version strings (or none) for the version reader's tests.
int main() {
    return 0;
}
