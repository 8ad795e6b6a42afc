// Photo-lab effects and colour tools.
