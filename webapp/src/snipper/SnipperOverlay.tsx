// The snip overlay's page: a transparent full-screen layer.
export default function SnipperOverlay() {
  return <div data-view="snipper" className="h-screen w-screen bg-black/20" />;
}
