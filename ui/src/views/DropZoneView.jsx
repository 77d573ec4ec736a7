export function DropZoneView({ isDragOver, onBrowse, onDragOver, onDragLeave, onDrop }) {
  return (
    <div
      className={`drop-zone p-5 text-center${isDragOver ? ' drag-over' : ''}`}
      onClick={onBrowse}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <i className="bi bi-music-note-beamed display-1 text-muted mb-3"></i>
      <h3 className="fw-bold">Drop your song here</h3>
      <p className="text-muted">or click to browse</p>
    </div>
  );
}
