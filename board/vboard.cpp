// vboard entry (to be written)
int main() { return 0; }
