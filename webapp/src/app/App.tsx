// The application view. Sign-in, the main window and the chat panel grow
// here; until then it shows the product name so a start can be checked.
export default function AppRoot() {
  return (
    <main className="flex h-screen w-screen flex-col items-center justify-center rounded-3xl bg-[var(--app-bg)] text-[var(--app-text)]">
      <h1 className="text-xl font-semibold">Velkaro</h1>
    </main>
  );
}
